"""What goes to Contents/app, collected while the inputs are read: the copies and the places
they take, and the content that is not code (the module path, --app-content, the splash
image). The code on the class path and what manifests reach from it are placed by
corvane_bundle.classpath, the main class checked against them by corvane_bundle.mainclass."""

import os
from dataclasses import dataclass, field
from typing import Dict, List, Tuple

from corvane_bundle.checks import check_cfg_path, existing_file, image_kind
from corvane_bundle.errors import BundleError
from corvane_bundle.layout import MODULE_DIR, Layout, check_copyable, warn_dangling
from corvane_bundle.manifest import check_jar


@dataclass
class Contents:
    """What goes to Contents/app, collected while the inputs are read."""

    layout: Layout
    copies: List[Tuple[str, str]] = field(default_factory=list)
    classpath: List[str] = field(default_factory=list)
    scan_targets: List[str] = field(default_factory=list)
    module_entries: List[str] = field(default_factory=list)
    # Real path of each jar or class directory copied so far -> its place in Contents/app.
    placed: Dict[str, str] = field(default_factory=dict)
    # Real path of each file or directory copied as part of a directory that a manifest merges
    # into a place that holds code already (Class-Path: ./) -> its place; it becomes code
    # once a manifest or the command line names it.
    merged_content: Dict[str, str] = field(default_factory=dict)
    # Place of each such directory -> the directory.
    merged_dirs: Dict[str, str] = field(default_factory=dict)
    class_path_rewrites: Dict[str, Tuple[str, ...]] = field(default_factory=dict)

    def add(self, source: str, rel: str, what: str) -> None:
        self.layout.claim(rel, what)
        self.copies.append((source, rel))

    def add_module_path(self, value: str) -> None:
        src = os.path.abspath(value)
        if not os.path.exists(src):
            raise BundleError(f"module path entry not found: {value}")
        if os.path.isfile(src):
            check_jar("module path entry", src)
            children = [src]
        elif os.path.isfile(os.path.join(src, "module-info.class")):
            children = [src]  # an exploded module
        else:
            children = [os.path.join(src, c) for c in sorted(os.listdir(src))
                        if c.endswith(".jar")
                        or os.path.isfile(os.path.join(src, c, "module-info.class"))]
            if not children:
                raise BundleError("module path directory holds no jar and no exploded module: "
                                  f"{value}")
        for child in children:
            rel = os.path.basename(os.path.normpath(child))
            if rel in self.module_entries:
                raise BundleError(f"two module path entries are both named {rel}")
            self.module_entries.append(rel)
            warn_dangling(f"--module-path {value}", child)
            self.copies.append((child, os.path.join(MODULE_DIR, rel)))

    def add_app_content(self, values: List[str]) -> None:
        for value in values:
            if not os.path.exists(value):
                raise BundleError(f"application content not found: {value}")
            check_copyable("application content", value)
            warn_dangling(f"--app-content {value}", value)
            src = os.path.abspath(value)
            self.add(src, os.path.basename(os.path.normpath(src)),
                     f"application content {value}")

    def add_splash(self, value: str) -> str:
        src = existing_file("splash image", value)
        if image_kind(src) is None:
            raise BundleError(f"splash image is not a PNG, GIF or JPEG file: {src}")
        rel = os.path.basename(src)
        check_cfg_path("splash image name", rel)
        self.add(src, rel, "splash image")
        return rel
