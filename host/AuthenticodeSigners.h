// The reference host's answer for a file it has no script for: the file's real embedded
// Authenticode signer, as this machine verifies it.
#pragma once

#include <string>
#include <vector>

#include "FileStateService.h"

namespace refhost {

// False when the file does not exist. Otherwise `signers` holds the file's primary embedded
// signer (nothing for an unsigned file): its simple display name, its certificate's serial
// number (most significant byte first), its public-key bytes (for RSA the DER RSAPublicKey) and
// the signing time of its authenticated attributes (0 without one). The signer counts as
// verified only when WinVerifyTrust (generic verification, no revocation checks) accepts the
// file and the signer's certificate chain, built for code signing, passes the Authenticode
// chain policy without chain errors (Wine's WinVerifyTrust accepts untrusted roots, and its
// chain policy passes a chain that never reaches a root).
bool ReadEmbeddedSigners(const std::wstring& path, std::vector<HostSigner>& signers);

}  // namespace refhost
