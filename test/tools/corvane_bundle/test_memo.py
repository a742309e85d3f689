"""Answers kept between assemblies: keyed by content, written whole, and a damaged or foreign
file taken for missing and written anew."""

import os
from pathlib import Path
from typing import Callable, List

import pytest

from corvane_bundle.memo import answer, content_digest, memo_key, memo_root, recall, remember


def test_answers_live_beside_the_runtime_cache(private_cache: Path) -> None:
    assert memo_root() == str(private_cache / "corvane-bundle" / "jdeps")
    key = memo_key("jdeps", {"targets": ["abc"]})
    remember(key, {"modules": ["java.sql"]})
    assert recall(key) == {"modules": ["java.sql"]}
    assert os.listdir(memo_root()) == [key + ".json"]  # no temporary file left
    assert recall(memo_key("jdeps", {"targets": ["abd"]})) is None


def test_content_not_place_or_time_makes_the_digest(tmp_path: Path) -> None:
    for top in ("a", "b"):
        (tmp_path / top / "demo").mkdir(parents=True)
        (tmp_path / top / "demo" / "Main.class").write_bytes(b"\xca\xfe")
    os.utime(tmp_path / "b" / "demo" / "Main.class", (0, 0))
    assert content_digest(str(tmp_path / "a")) == content_digest(str(tmp_path / "b"))
    (tmp_path / "b" / "demo" / "Main.class").rename(tmp_path / "b" / "demo" / "Other.class")
    assert content_digest(str(tmp_path / "a")) != content_digest(str(tmp_path / "b"))
    (tmp_path / "jar").write_bytes(b"one")
    before = content_digest(str(tmp_path / "jar"))
    (tmp_path / "jar").write_bytes(b"two")
    assert content_digest(str(tmp_path / "jar")) != before


def _truncate(path: Path) -> None:
    path.write_text(path.read_text()[:10])


def _other_key(path: Path) -> None:
    path.write_text('{"key": "another", "answer": ["java.sql"]}')


def _open_to_all(path: Path) -> None:
    path.chmod(0o666)


@pytest.mark.parametrize("damage", [_truncate, _other_key, _open_to_all, Path.unlink])
def test_a_damaged_answer_is_missing_and_written_anew(private_cache: Path,
                                                      damage: Callable[[Path], None]) -> None:
    key = memo_key("jdeps", {})
    remember(key, ["java.logging"])
    damage(Path(memo_root()) / (key + ".json"))
    assert recall(key) is None
    remember(key, ["java.logging"])
    assert recall(key) == ["java.logging"]


def test_a_cache_that_cannot_be_written_is_left_alone(tmp_path: Path) -> None:
    blocked = tmp_path / "file"
    blocked.write_text("not a directory")
    remember("k", [1], root=str(blocked / "jdeps"))
    assert recall("k", root=str(blocked / "jdeps")) is None
    assert blocked.read_text() == "not a directory"


@pytest.mark.parametrize("use, mode, asked, kept", [
    (True, 0o700, [], ["java.base"]),
    # Planted where another user could have written it, or not wanted: asked, and not kept.
    (True, 0o777, ["asked"], ["java.base"]),
    (False, 0o700, ["asked"], ["java.base"]),
])
def test_an_answer_is_used_only_from_the_users_own_directory(
        private_cache: Path, use: bool, mode: int, asked: List[str], kept: List[str]) -> None:
    key = memo_key("jdeps", {})
    remember(key, ["java.base"])
    os.chmod(memo_root(), mode)
    calls: List[str] = []

    def ask() -> List[str]:
        calls.append("asked")
        return ["java.sql"]
    got = answer(key, lambda k: isinstance(k, list), ask, use)
    assert (got, calls) == ((["java.sql"] if asked else ["java.base"]), asked)
    assert recall(key) == kept
