# cmake -DDIR=<dir> -P Checksums.cmake: writes <file>.sha1 beside each .jar and .pom in DIR, as
# a Maven repository holds them (the bare hexadecimal digest).
file(GLOB files ${DIR}/*.jar ${DIR}/*.pom)
foreach(f IN LISTS files)
  file(SHA1 ${f} digest)
  file(WRITE ${f}.sha1 "${digest}")
endforeach()
