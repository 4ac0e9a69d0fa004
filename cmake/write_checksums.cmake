# Writes DIR/SHA256SUMS for the files named in FILES (names within DIR), in the format that
# `sha256sum -c SHA256SUMS` checks.
# Run with: cmake -DDIR=... -DFILES="a;b" -P write_checksums.cmake
set(sums "")
foreach(name ${FILES})
  file(SHA256 ${DIR}/${name} hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE ${DIR}/SHA256SUMS "${sums}")
