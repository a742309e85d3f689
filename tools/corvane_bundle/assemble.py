"""Writing a planned bundle: assembled in a hidden directory beside the target, swapped into
place, trained there when asked, and taken away again on any failure, with the bundle it
replaced put back."""

import argparse
import os
import shutil
import tempfile
from contextlib import ExitStack, contextmanager
from typing import Iterator, List, Optional

from corvane_bundle.checks import MACRO_NAMES, check_cfg_value
from corvane_bundle.checkstart import check_start
from corvane_bundle.classversions import check_application_classes, runtime_release
from corvane_bundle.errors import PROG, BundleError, Progress, note
from corvane_bundle.layout import (CFG_SUFFIX, MODULE_DIR, copy_entry, normalize_modes, remove,
                                   write_file)
from corvane_bundle.macos.archive import check_archive, write_archive
from corvane_bundle.macos.integration import info_plist, plist_entries, write_resources
from corvane_bundle.macos.notary import notarize, notary_choice
from corvane_bundle.macos.signing import (check_signable, identity_signature, sign,
                                          signing_choice)
from corvane_bundle.manifest import copy_with_class_path
from corvane_bundle.plan import MACOS, Plan, build_plan, cfg_text
from corvane_bundle.replace import Interrupted, Replacement, held_signals
from corvane_bundle.runtime import LinkOptions, build_runtime, link_options
from corvane_bundle.staticcheck import static_check
from corvane_bundle.training import train


def assemble(plan: Plan, link: LinkOptions, bundle: str, progress: Progress) -> None:
    contents = os.path.join(bundle, "Contents")
    app_dir = os.path.join(contents, "app")
    macos = os.path.join(contents, "MacOS")
    os.makedirs(app_dir)
    os.makedirs(macos)

    rewrites = dict(plan.class_path_rewrites)
    with progress.step("copying the application"):
        for source, rel in plan.copies:
            dest = os.path.join(app_dir, rel)
            if rel in rewrites:
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                copy_with_class_path(source, dest, list(rewrites[rel]))
            else:
                copy_entry(source, dest)
    if plan.module_entries:
        os.makedirs(os.path.join(app_dir, MODULE_DIR), exist_ok=True)
    if plan.package is not None:
        write_file(os.path.join(app_dir, ".package"), plan.package + "\n")
    write_file(os.path.join(app_dir, plan.name + CFG_SUFFIX), cfg_text(plan))

    # Copies, not hard links: each launcher carries a code signature of its own, which
    # codesign writes into the file, and archives and disk images do not all keep links.
    for name in [plan.name] + [launcher.name for launcher in plan.launchers]:
        executable = os.path.join(macos, name)
        shutil.copy2(plan.launcher, executable)
        os.chmod(executable, 0o755)
    for launcher in plan.launchers:
        write_file(os.path.join(app_dir, launcher.name + CFG_SUFFIX),
                   cfg_text(plan, launcher=launcher))

    write_resources(plan.integration, contents)
    write_file(os.path.join(contents, "Info.plist"),
               info_plist(plan.name, plan.identifier, plan.version,
                          plist_entries(plan.integration, plan.identifier)))
    write_file(os.path.join(contents, "PkgInfo"), "APPL????")

    # Before the runtime is made, which takes longest.
    if plan.check:
        check_application_classes(plan, app_dir, progress)
    build_runtime(plan, link, os.path.join(contents, "runtime", "Contents", "Home"), progress)
    normalize_modes(bundle)


class MadeThenInterrupted(BaseException):
    """An ending signal (cause) that came once the bundle was in its place: the bundle is
    made, and stays."""

    def __init__(self, target: str, cause: BaseException) -> None:
        super().__init__(target)
        self.target = target
        self.cause = cause


@contextmanager
def _bundle_umask() -> Iterator[None]:
    """Files and directories made meanwhile get the bundle's modes (0755 and 0644) whatever
    the user's umask: for what signing writes (_CodeSignature), which must not change once
    signed, so its modes are set as it is made rather than afterwards."""
    previous = os.umask(0o022)
    try:
        yield
    finally:
        os.umask(previous)


def _target(plan: Plan, output: str, force: bool) -> str:
    """The bundle's final path, once the output directory is known to be usable."""
    output = os.path.abspath(output)
    # A copy of a directory that holds the output would copy the bundle into itself, level
    # after level, until the disk is full.
    copied = [(source, source) for source, _ in plan.copies]
    if plan.runtime_image is not None:
        copied.append((plan.runtime_image, f"the runtime image {plan.runtime_image} (--runtime)"))
    for source, what in copied:
        real = os.path.realpath(source)
        if os.path.isdir(real) and (os.path.realpath(output) + os.sep).startswith(real + os.sep):
            raise BundleError(f"the output directory {output} lies inside {what}, which is "
                              "copied into the bundle")
    if os.path.exists(output) and not os.path.isdir(output):
        raise BundleError(f"output is not a directory: {output}")
    # Resolve links now, so that the place the bundle is trained at is its real place.
    output = os.path.realpath(output)
    target = os.path.join(output, plan.name + ".app")
    if os.pathsep in target:
        # The JVM splits its boot library path and the class path at this character, so a
        # runtime inside such a directory cannot even start.
        raise BundleError(f"the bundle path {target} contains '{os.pathsep}', which Java cannot "
                          "start from")
    for macro in MACRO_NAMES:
        if macro in target:
            raise BundleError(f"the bundle path {target} contains {macro}, which the launcher "
                              "replaces with a directory of the bundle")
    if plan.app_cds:
        # The training runs write places inside the bundle into its launcher configuration.
        check_cfg_value("the path of a bundle trained with --app-cds", target)
    if os.path.lexists(target) and not force:
        raise BundleError(f"{target} already exists (pass --force to replace it)")
    return target


def build(args: argparse.Namespace) -> str:
    """Plans, assembles and places the bundle; returns its path."""
    progress = Progress(args.verbose)
    plan = build_plan(args)
    link = link_options(args, plan)
    signing = signing_choice(args.sign, args.entitlements, args.sign_password_file,
                             args.timestamp_url)
    notary = notary_choice(args, signing is not None and signing.for_distribution)
    check_signable(signing, args.launcher)
    if identity_signature(args.sign) and args.identifier is None:
        raise BundleError(f"--sign with an identity needs --identifier: macOS keeps an "
                          f"application's privacy grants, keychain items and settings by its "
                          f"bundle identifier, and {plan.identifier}, made from its name or "
                          "package, may be another application's too")
    target = _target(plan, args.output, args.force)
    archive = check_archive(args.archive, target, args.force) if args.archive else None
    output = os.path.dirname(target)

    created: List[str] = []  # directories made for the output, removed again on failure
    parent = output
    while not os.path.exists(parent):
        created.append(parent)
        parent = os.path.dirname(parent)
    stage: Optional[str] = None
    replacement: Optional[Replacement] = None
    # Holds the ending signals from the moment the bundle is final until the stage is gone.
    finishing = ExitStack()
    try:
        try:
            os.makedirs(output, exist_ok=True)
            stage = tempfile.mkdtemp(prefix=f".{PROG}.", dir=output)
        except OSError as e:
            raise BundleError(f"cannot write to the output directory {output}: {e.strerror}")
        bundle = os.path.join(stage, plan.name + ".app")
        assemble(plan, link, bundle, progress)
        # In the stage, before anything is replaced: a bundle that cannot start is never
        # handed over, and the one it would have replaced stays.
        if plan.check and plan.foreign:
            note(static_check(plan, bundle, MACOS, runtime_release(plan), progress))
        elif plan.check:
            check_start(plan, bundle, target, stage, progress)
        replacement = Replacement(bundle, target, os.path.join(stage, "previous"),
                                  os.path.join(stage, "failed"))
        with held_signals():
            replacement.install()
        if plan.app_cds:
            train(plan, target, stage, progress)
            normalize_modes(target)  # the JVM writes what it archived as the umask has it
        # Last: a signature covers every file, so nothing may change the bundle after it.
        if signing is not None:
            with progress.step("signing the bundle" + ("" if signing.own else " (codesign)")), \
                    _bundle_umask():
                sign(target, os.path.join(target, "Contents", "MacOS", plan.name), signing,
                     progress)
        # After signing, and before the archive, which is to hold the stapled ticket.
        if notary is not None:
            notarize(target, notary, progress, args.notary_timeout)
        # After signing: the archive holds the bundle as it is handed over.
        if archive is not None:
            staged = os.path.join(stage, os.path.basename(archive))
            with progress.step(f"writing {archive}"):
                write_archive(args.archive, target, staged, signing)
            os.chmod(staged, 0o644)  # to be handed on, as the bundle's files are
            os.replace(staged, archive)
        finishing.enter_context(held_signals())
    except BaseException:
        try:
            with held_signals():
                lost = replacement.undo_or_report() if replacement is not None else None
                if lost is not None:
                    raise lost
                if stage is not None:
                    remove(stage)
                for directory in created:
                    try:
                        os.rmdir(directory)
                    except OSError:
                        break
        finally:
            finishing.close()
        raise
    # The stage holds the previous bundle, when there was one. A signal waits until it is
    # removed whole, and then no longer undoes anything: the bundle is made.
    try:
        with finishing:
            remove(stage)
    except (KeyboardInterrupt, Interrupted) as e:
        raise MadeThenInterrupted(target, e)
    return target
