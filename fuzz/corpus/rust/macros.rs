fn f(items: Vec<Item>, r: Result<u8, E>) {
    println!("{} {}", items.iter().map(|x| x.name()).count(), f(2));
    let v = vec![make(); n];
    assert!(matches!(c, 'a'..='z' | '_'));
    info!(?req, status = %code, "sent {}", g()?);
    info!(target: "net", "x");
    format!("{}", match r { Ok(v) => v.len(), Err(e) => e.code() });
    println!("{}", format!("{}", vec![{ let n = len(); n * 2 }]));
    my_macro!(self.save(x), Vec::<u8>::new(), Point(1, 2), crate::util::log(y));
    m!(a(b(1)), c(2), >::f() >::f());
    m!(a b ]);
    std::println!("{}", if let Some(y) = o { y.a() } else { b() });
    write!(out, "{}", { for k in ks { k.go(); } 1 });
}
