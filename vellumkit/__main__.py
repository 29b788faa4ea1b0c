"""`python -m vellumkit`: the command line."""

import sys

from vellumkit.cli import main

sys.exit(main())
