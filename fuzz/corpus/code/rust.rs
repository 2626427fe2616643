//! Inner doc
/// Outer doc
#[derive(Debug)]
pub struct S { a: u8 }
/* block /* nested */ */
impl S { pub fn f(&self) -> Option<u8> { let s = "// not"; let r = r#"/* no */"#; None } }
