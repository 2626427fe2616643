impl dyn X { pub fn y(&self) {} }
