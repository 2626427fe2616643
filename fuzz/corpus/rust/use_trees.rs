use a::{self, b::C as D, e::*};
pub use super::x;
mod m { use self::q::{r, s}; }
