"""`DecodeStream`: text from ids that arrive one at a time, as a model generates them."""

from collections.abc import Callable, Iterable


class DecodeStream:
    """Decodes ids as they arrive: `step` takes the next id (or a few) and returns the text they
    complete, or None while the text so far ends inside a character (a byte of an emoji, a byte
    fallback token). Each step decodes only the tokens since the last text it returned and the
    one before them (what a decoder needs to know where a word starts), so a step costs the same
    at the end of a long generation as at its start. Made by `Tokenizer.decode_stream`."""

    def __init__(self, decode: Callable[[list[int]], str], skipped: frozenset[int]) -> None:
        self._decode = decode
        self._skipped = skipped
        self._ids: list[int] = []
        self._prefix = ""
        self._prefix_index = 0

    def step(self, id: int | Iterable[int]) -> str | None:
        """The text that `id` (an id, or several in order) completes, None if it completes none
        yet. Special tokens are left out when the stream was made with `skip_special_tokens`."""
        ids = self._ids
        if isinstance(id, int):
            ids.append(id)
        else:
            ids.extend(id)
        text = self._text(ids)
        prefix = self._prefix
        if text.endswith("\ufffd"):
            return None
        if text.startswith(prefix):
            if len(text) == len(prefix):
                return None
        elif len(text.encode("utf-8")) <= len(prefix.encode("utf-8")):
            return None
        else:
            raise ValueError("the tokens decode to text that does not start with the text already returned")
        new_prefix_index = len(ids) - self._prefix_index
        del ids[:self._prefix_index]
        self._prefix = self._text(ids)
        self._prefix_index = new_prefix_index
        return text[len(prefix):]

    def _text(self, ids: list[int]) -> str:
        if self._skipped:
            ids = [token_id for token_id in ids if token_id not in self._skipped]
        return self._decode(ids)
