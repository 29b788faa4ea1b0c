"""The exception types of the native core beyond Python's own."""


class InvariantViolation(BaseException):
    """A broken internal invariant of the native core.

    It derives from BaseException, not Exception, so that ordinary ``except Exception``
    handlers do not swallow it: it signals a defect in vellumkit, never bad input.
    """


class FileError(OSError):
    """The OSError of a native call that failed on a file: reading, writing, or what it read.

    ``str()`` is the call's message alone (for example ``"IO error: No such file or directory
    (os error 2)"``), the same text whatever the file; ``errno`` holds the operating system's
    error number when it gave one, ``filename`` the file, and a note under the traceback names
    the file and, for a parse failure, the line and column.
    """

    def __init__(self, message: str, errno: int | None = None, filename: str | None = None) -> None:
        super().__init__(message)
        self.errno = errno
        self.filename = filename

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""

    def __reduce__(self) -> tuple[object, ...]:
        return (type(self), (str(self), self.errno, self.filename), self.__dict__ or None)
