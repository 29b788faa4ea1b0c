"""Failures as the command line says them: one line that names the file and, where the library's
message names a keyword argument as the way out, the flag instead (`--resume`, not
`resume=True`)."""

import os

from vellumkit._errors import Advice, FileError, WayOut


def flag(way: WayOut) -> str:
    """The flag that gives `way` on the command line: --option, with its value unless it is a
    switch."""
    name = "--" + way.option.replace("_", "-")
    if way.value is True:
        return name
    return f"{name} {'none' if way.value is None else way.value}"


def one_line(error: BaseException) -> str:
    """The first line of the error's message, in the command line's words, after the file it names
    when the message does not name it."""
    advice = getattr(error, "advice", None)
    if isinstance(advice, Advice):
        text = advice.said("add", flag)
    elif isinstance(error, OSError) and not isinstance(error, FileError) and error.strerror:
        text = error.strerror  # the system's words, without Python's "[Errno 2] ...: 'path'"
    else:
        text = str(error)
    lines = text.strip().splitlines()
    line = lines[0] if lines else type(error).__name__
    filename = os.fsdecode(error.filename) if isinstance(error, OSError) and error.filename is not None else None
    return f"{filename}: {line}" if filename and filename not in line else line
