"""``python -m morvex``: the morvex command, the same options, messages and exit statuses.

See ``python -m morvex --help``; the work is done by the library's converter (morvex._command
drives it as cli/ does).
"""

from ._command import run

if __name__ == "__main__":
    run()
