def f(a=[1):
    pass

def g(a, b c):
    pass

@deco(
class C(:
    x = f"a{b"

import a.
from . import (
