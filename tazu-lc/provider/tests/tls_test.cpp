// Handshakes on the provider against OpenSSL's own tools.
