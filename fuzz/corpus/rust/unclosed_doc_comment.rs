/**   two  rdselfsself/
fn f() {}
