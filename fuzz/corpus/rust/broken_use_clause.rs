use a::{sb::C #![as D, e::*};
