[Range(1, 10)
public partial class P : Base(1), I {
  int a, b, c = (1 + 
}
