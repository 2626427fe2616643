namespace A { class { int x; }
  void M( { #if
