"""The one exception type of the package."""

from ._library import library


class VelkinError(Exception):
    """A library call failed. `code` is its SdkResult (a code of the library
    or a status passed through from the service), `text` the library's own
    text for it (GetResultText), `call` the export that returned it."""

    def __init__(self, code: int, call: str):
        self.code = code
        self.call = call
        self.text = result_text(code)
        super().__init__(f"{call}: {self.text} ({code})")


def result_text(code: int) -> str:
    """The library's fixed English text for a result code."""
    return library().GetResultText(code).decode("utf-8", errors="replace")


def check(code: int, call: str) -> None:
    if code != 0:
        raise VelkinError(code, call)
