fn f() { foo; Foo;ïcode; self:b::c; Orderi::Less; }
