use crate::Cents;

/// One line of an order.
pub struct Line {
    pub sku: String,
    pub quantity: u32,
    pub unit_price: Cents,
}

/// Sums the lines of an order.
pub fn total(lines: &[Line]) -> Cents {
    lines.iter().map(|l| l.unit_price * u64::from(l.quantity)).sum()
}
