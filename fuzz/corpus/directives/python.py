# quorvel:binds design.api
def f():
    # nerl:tests src/lib.rs::f
    pass
