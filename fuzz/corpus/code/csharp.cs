/// <summary>x</summary>
namespace N { public class C { string s = @"// no"; string t = $"{1} /* no */"; /* yes */ } }
// end
