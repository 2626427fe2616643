//!se fmt;
puba::b;
pub(,crate) use c::d;
