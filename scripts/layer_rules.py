"""What the two layer checks share (check_layers.py over the C++ includes, check_python_layers.py
over the Python imports): the rule that a unit may depend on its own unit or a lower one, never a
sibling, and the report. A unit is a folder of sources, or a unit of the package."""


def rank_of(layers: tuple[tuple[str, ...], ...]) -> dict[str, int]:
    """Each unit's rank, from layers listed lowest first (units of one tuple are siblings)."""
    return {unit: rank for rank, units in enumerate(layers) for unit in units}


def problem(rank: dict[str, int], source: str, target: str, verb: str, noun: str) -> str | None:
    """What is wrong with `source` depending on `target` (`verb`: include, import; `noun`: what a
    unit is called, folder or unit), or None."""
    if target == source:
        return None
    if target not in rank:
        return f"{noun} {target or '(root)'} has no layer"
    if rank[target] > rank[source]:
        return f"{source} may not {verb} the higher layer {target}"
    if rank[target] == rank[source]:
        return f"{source} may not {verb} its sibling {target}"
    return None


def report(offences: list[str], what: str) -> int:
    """Prints the offences, with a count of `what` (includes, imports) pointing the wrong way;
    the exit status."""
    for offence in offences:
        print(offence)
    if offences:
        print(f"{len(offences)} {what}(s) point the wrong way")
        return 1
    return 0
