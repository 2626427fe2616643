namespace global::N.M;
#region R
#pragma warning disable 1
#if A
class X {}
#elif B
class Y {}
#else
class Z {}
#endif
record R(int X) : Base(X), IFoo;
record struct P(int X);
delegate int D(int a);
class { int x; }
