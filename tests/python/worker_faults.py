"""Faults of Dask workers for the cluster tests (import only where Dask is installed)."""

import os

from distributed.diagnostics.plugin import WorkerPlugin
from distributed.utils import key_split


class KillOnce(WorkerPlugin):
    """Ends its worker's process abruptly when the first task of the given kind starts."""

    name = "kill-once"

    def __init__(self, marker, kind):
        self.marker = str(marker)
        self.kind = kind

    def transition(self, key, start, finish, **kwargs):
        if finish == "executing" and key_split(key) == self.kind:
            try:
                open(self.marker, "x").close()
            except FileExistsError:
                return
            os._exit(1)
