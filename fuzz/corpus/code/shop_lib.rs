//! A tiny shop: orders are placed, priced and paid.

pub mod orders;

/// Money in whole cents.
pub type Cents = u64;
