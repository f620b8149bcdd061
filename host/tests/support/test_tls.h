#pragma once
// Test-only TLS material: self-signed EC P-256 certificates made in memory at first use,
// and the trust hook of the stream client. Linked into test and bench binaries only: the
// shipped program has no way to add trust anchors.
#include <string>

namespace testsupport {

struct TestCert {
  std::string cert_pem;
  std::string key_pem;
};

// SAN IP:127.0.0.1, trusted by the stream client of this process.
const TestCert& trusted_cert();
// SAN DNS:other.invalid, trusted: the chain verifies, the host name does not.
const TestCert& wrong_host_cert();
// SAN IP:127.0.0.1, not trusted.
const TestCert& untrusted_cert();

// Adds a PEM trust anchor. Takes effect only before the process's first "wss:" connect
// (the client builds its TLS configuration once). The two trusted certificates above are
// anchors without this call.
void add_trust_anchor(const std::string& pem);

// Makes `pem` the only trust anchors of this process's stream client, for a process that
// talks to the peer of another one: that peer's certificate has the same subject as this
// process's own trusted_cert(), which would otherwise be picked as the issuer and fail.
// Same timing as add_trust_anchor.
void trust_only(const std::string& pem);

}  // namespace testsupport
