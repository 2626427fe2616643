impl A { fn f() {}
use a::{b c};
#[x(=)]
