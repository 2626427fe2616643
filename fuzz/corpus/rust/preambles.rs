/// a
// b
#[derive(Debug, Clone)]
#![allow(x)]
fn f() { x as u64; unsafe { g() } }
//! inner
#[trailing]
