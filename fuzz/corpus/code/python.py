# comment
"""doc"""
def f(a, *b, **c):
    s = "# not"
    return f"{a!r}"  # trailing
class C:
    pass
