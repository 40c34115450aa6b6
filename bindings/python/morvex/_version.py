"""The package's release version, the same as the project version of the C library it wraps."""

__version__ = "2.0.0.1"
