"""The floors of cmake/floors.txt, for the layout scripts and the layering tests."""
import pathlib

FLOORS_FILE = pathlib.Path(__file__).resolve().parent.parent / "cmake/floors.txt"


def read(part, path=FLOORS_FILE):
    """The floors of `part` ("core" or "app"), lowest first: (library, [rooms]) each."""
    floors = []
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        fields = line.split("#", 1)[0].split()
        if fields and fields[0] == part:
            floors.append((fields[1], fields[2:]))
    if not floors:
        raise SystemExit(f"{path}: no floor of '{part}'")
    return floors


def rooms(part, path=FLOORS_FILE):
    """The rooms of each floor of `part`, lowest first."""
    return [rooms for _, rooms in read(part, path)]


def floor_of(part, path=FLOORS_FILE):
    """Each room of `part` and the level of its floor (0 the lowest)."""
    return {room: level for level, rooms in enumerate(rooms(part, path)) for room in rooms}
