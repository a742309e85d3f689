"""The macOS formats a bundle is written in, and the Mac tools that write them, kept apart from
the assembler's own decisions (the plan, the runtime, the class path):

  binaries     the native parts' machine code: ELF and Mach-O headers (thin and universal),
               the processors each is for, and the lowest macOS version its load commands name
  integration  Contents/Info.plist and Contents/Resources: the icons, documents and URL
               schemes, and the lowest macOS version the bundle starts on
  icns         application and document icons (.icns, made from a PNG when needed)
  documents    --file-association and --url-scheme, and the Info.plist entries they become
  signing      code signing of the finished bundle, with entitlements.plist as the default
               entitlements: through codesign on a Mac, through bundlesign elsewhere
  macho        Mach-O files read and written within bounds: slices, load commands, segments,
               room for a signature
  codesign     embedded code signatures: CodeDirectory, requirements, entitlements, superblob
  seal         the bundle's seal, Contents/_CodeSignature/CodeResources
  jarcode      native code inside jars, and jars rewritten with some entries replaced
  bundlesign   signing a whole bundle without Apple's tools
  verify       verifying a signed bundle on any host, and what notarization would reject
  identity     signing identities of PKCS#12 files, and their passwords
  cms          the CMS signature an identity adds over the CodeDirectories
  timestamp    RFC 3161 timestamps of those signatures
  notary       notarization through the notary service's REST API
  staple       the notarization ticket, fetched and stored in the bundle
  archive      the finished bundle as a reproducible tar.gz or zip, or a disk image (.dmg)"""
