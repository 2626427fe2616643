"""Module doc."""
import os.path, numpy as np
from . import (a, # c
    b)
from ..core import *
from __future__ import annotations

@app . route("/x", methods=["GET"])
@property
def view(request, key=lookup(k), *args, **kw) -> Response:
    """  Render. """
    global counter
    items = [x for x in xs if (y := x)]
    with open(p) as f, g as (a, b):
        pass
    try:
        register(handler, key=callback)
    except E as e:
        super().save()
    return outer(inner(v)) + f()() + sum(x for x in xs)

class Model(Base, metaclass=Meta):
    def save(self, x):
        self.repo.save(x)
        items.append(lambda q, r=h(): q)
