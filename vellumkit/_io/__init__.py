"""Files and terminals for every layer above: saves that replace files all or nothing, the lock
that keeps one run in an output folder, and progress bars."""
