match command.split():
    case [Point(x=0, y=yy) | [a, *rest]]:
        pass
    case {"k": v, **kw}:
        pass
x: List[int] = f"a{b}"
nonlocal q
