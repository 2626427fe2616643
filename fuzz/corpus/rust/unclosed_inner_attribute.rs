/// a
// b
#[derive(Debug, Clone)]
#![al/*!low(x)]
fn f() { x as u64; unsafe {} }
//! inner
]#[trailipub(ng]
