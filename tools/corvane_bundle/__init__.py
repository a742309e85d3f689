"""Assemble a Corvane application bundle from a Java application.

The result is <output>/<Name>.app:

  Contents/Info.plist                       names the executable, the icon, the documents
                                            and URL schemes the application opens
  Contents/Resources/<Name>.icns            only with --icon (and the icons of documents)
  Contents/PkgInfo
  Contents/MacOS/<Name>                     a copy of the launcher
  Contents/MacOS/<Launcher>                 one more copy per --add-launcher
  Contents/app/<Name>.cfg                   launcher configuration, paths through $APPDIR
  Contents/app/<Launcher>.cfg               the configuration of each further launcher
  Contents/app/.package                     only with --package
  Contents/app/...                          the application's jars, class directories, splash image
  Contents/app/mods/                        the module path, only with --module-path
  Contents/app/app-cds.jsa                  only with --app-cds, on a runtime before JDK 25
  Contents/app/app.aot                      only with --app-cds, on JDK 25 and later
  Contents/runtime/Contents/Home            jlink image of the modules the application needs,
                                            with the runtime launcher library in its lib/ (with
                                            --app-cds its default class-data archive is made anew
                                            from the classes the application loads)

On a Mac every Mach-O file of the bundle and then the bundle are signed, last of all: ad hoc,
or with --sign for distribution. The bundle runs only on the kind of system it was assembled
on, whose launcher, launcher library and runtime it holds.

Jars that the manifests of class path jars name (Class-Path, followed as java follows it)
are copied along, so the bundle reads no file outside itself: a relative entry that stays
inside Contents/app keeps its place, any other (absolute, leading out, or whose name is
taken) is copied under a free name at the top and the referring copy's Class-Path is
rewritten to name it.

Before it is handed over, the bundle is checked unless --no-check says otherwise: no class of
the code that holds a main class may need a newer Java than its runtime (elsewhere it is a
warning), and each launcher is started once with java's --dry-run, so that the JVM is created
and the main method found without running it.

Every directory and executable of the bundle is 0755 and every other file 0644, whatever the
umask and the modes of the inputs, so that any user can open an installed bundle and the same
inputs give the same archive.

Everything is assembled in a hidden directory beside the target and swapped into place at
the end, so a failure leaves no partial bundle behind, and a bundle that --force replaces
is put back whole after any failure or interruption. Only the Python standard library is
used, and Pillow when a PNG is made into an icon.

The command is tools/corvane-bundle; `python3 -m corvane_bundle` (with tools/ on the module
path) runs the same.
"""
