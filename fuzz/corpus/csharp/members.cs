using System;
namespace A.B {
  [Serializable, Range(1, 10)]
  public partial class Foo<T> : Base, IFoo where T : class {
    private const int A = 1, B = 2;
    static Foo() {}
    ~Foo() {}
    public static Foo operator +(Foo a, Foo b) => a;
    public static implicit operator int[](Foo f) => null;
    int this[int i] { get; }
    void IDisposable.Dispose() {}
    public int X { get; set; } = 5;
    [return: NotNull] string M() { int L() => 1;
#if D
  x();
#endif
    return ""; }
    public event EventHandler E;
  }
  enum Col { Red = 1, [X] Green }
}
