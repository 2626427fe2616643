fn g(){


println!("{}",
 f(x), matches!(x));
  vec![1; ];
  dbg!(((((a(b))))));
}
