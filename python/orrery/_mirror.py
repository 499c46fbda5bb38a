"""The orders of BodyIds that a Layer mirrors (the order of adding, the
dense order, the attractor and collidable lists), each in one growable
int32 array: adding a block of bodies costs a copy of their ids, not a
Python object per body. Without NumPy each is a plain list."""

try:
    import numpy as _np
except ImportError:  # the binding works with plain sequences too
    _np = None


class Ids:
    """BodyIds in an order; at most one entry per id."""

    __slots__ = ("_data", "_count")

    def __init__(self, values=()):
        if _np is None:
            self._data = [int(v) for v in values]
            self._count = len(self._data)
        else:
            self._data = _np.array(values, dtype=_np.int32).reshape(-1)
            self._count = len(self._data)

    def __len__(self):
        return self._count

    def array(self):
        """The ids in order: a read-only NumPy view (valid until the next
        change), or a copy of the list without NumPy."""
        if _np is None:
            return list(self._data)
        view = self._data[:self._count]
        view.flags.writeable = False
        return view

    def tolist(self):
        return self._data[:self._count] if _np is None else self._data[:self._count].tolist()

    def __iter__(self):
        return iter(self.tolist())

    def __eq__(self, other):
        return self.tolist() == (other.tolist() if isinstance(other, Ids) else list(other))

    def __contains__(self, value):
        return self.find(value) is not None

    def find(self, value):
        """The position of `value`, or None."""
        if _np is None:
            return self._data.index(value) if value in self._data else None
        hits = _np.flatnonzero(self._data[:self._count] == value)
        return int(hits[0]) if len(hits) else None

    def extend(self, ids):
        """Append the ids of a block (a NumPy array or a sequence)."""
        if _np is None:
            self._data.extend(int(i) for i in ids)
            self._count = len(self._data)
            return
        ids = _np.asarray(ids, dtype=_np.int32).reshape(-1)
        needed = self._count + len(ids)
        if needed > len(self._data):
            grown = _np.empty(max(needed, 2 * len(self._data), 16), dtype=_np.int32)
            grown[:self._count] = self._data[:self._count]
            self._data = grown
        self._data[self._count:needed] = ids
        self._count = needed

    def remove(self, value):
        """Take `value` out, the others keeping their order; whether it was in."""
        at = self.find(value)
        if at is None:
            return False
        if _np is None:
            del self._data[at]
        else:
            self._data[at:self._count - 1] = self._data[at + 1:self._count].copy()
        self._count -= 1
        return True

    def remove_all(self, values):
        """Take every id of `values` (a set) out, the others keeping their order."""
        if _np is None:
            self._data = [i for i in self._data if i not in values]
            self._count = len(self._data)
            return
        kept = self._data[:self._count][~_np.isin(self._data[:self._count], list(values))]
        self._count = len(kept)
        self._data[:self._count] = kept

    def pop(self):
        self._count -= 1
        value = self._data[self._count]
        if _np is None:
            del self._data[self._count]
        return int(value)

    def __setitem__(self, at, value):
        self._data[at] = value
