"""What the package shows a user: its names, their documentation, the
touch position."""

import inspect
import pydoc

import pytest

import velkin


def test_all_names_the_package_and_help_shows_them():
    assert set(velkin.__all__) == {n for n in dir(velkin) if not n.startswith("_")} - {
        "errors", "records", "session"}
    text = pydoc.render_doc(velkin, renderer=pydoc.plaintext)
    for name in ("Session", "LinkEvent", "PluginEvent", "StateEvent", "FrameEvent", "VelkinError",
                 "VelkinTimeoutError", "VelkinNotConnectedError"):
        assert f"class {name}" in text, name


def undocumented():
    missing = []
    for name in velkin.__all__:
        obj = getattr(velkin, name)
        if inspect.isfunction(obj) and not inspect.getdoc(obj):
            missing.append(name)
        if not inspect.isclass(obj):
            continue
        if not obj.__doc__ or obj.__doc__.startswith(f"{obj.__name__}("):  # a dataclass's generated text
            missing.append(name)
        for attr, member in vars(obj).items():
            if attr.startswith("_") and attr not in ("__enter__", "__exit__"):
                continue
            fn = member.fget if isinstance(member, property) else getattr(member, "__func__", member)
            if inspect.isfunction(fn) and not fn.__doc__:
                missing.append(f"{name}.{attr}")
    return missing


def test_every_public_name_and_method_has_a_docstring():
    assert undocumented() == []


@pytest.mark.parametrize("values,position", [
    ((9, 120, 45, 0, 0, 0), (120, 45)),
    ((9, 0xFFFFFFFF, 0x80000000, 0, 0, 0), (-1, -2**31)),
    ((9, 0x7FFFFFFF, 0, 0, 0, 0), (2**31 - 1, 0)),
])
def test_touch_position_is_values_1_and_2_signed(values, position):
    t = velkin.Touch(1, 1, 0, 0, (0,) * 6, values, [])
    assert (t.x, t.y) == position
