// Generates tests/data/ml_kem.txt, the committed ML-KEM known answers of the pq tests.
//
// Run once by hand (not part of the build), from a folder where the npm package
// @noble/post-quantum (0.7.1) is installed:
//     node gen_ml_kem_vectors.mjs > ../data/ml_kem.txt
// then cross-check the ML-KEM-768 and -1024 records with Python's `cryptography`
// (a build with ML-KEM, 47 or later): python3 check_ml_kem_vectors.py ../data/ml_kem.txt
//
// Per record: the 64-byte key-generation seed d || z, the 32-byte encapsulation seed m,
// SHA3-256 of the public key, of the secret key and of the ciphertext, and the shared
// secret. The first record of each set also carries the full public key and ciphertext, a
// random ciphertext-length string and the secret its decapsulation gives (implicit
// rejection).
import { ml_kem512, ml_kem768, ml_kem1024 } from '@noble/post-quantum/ml-kem.js';
import { sha3_256 } from '@noble/hashes/sha3.js';
import { randomBytes } from 'node:crypto';

const hex = (b) => Buffer.from(b).toString('hex');
const sets = [['ML-KEM-512', ml_kem512], ['ML-KEM-768', ml_kem768], ['ML-KEM-1024', ml_kem1024]];

console.log('# ML-KEM known answers from @noble/post-quantum 0.7.1 (gen_ml_kem_vectors.mjs);');
console.log('# ML-KEM-768 and -1024 checked against Python cryptography (check_ml_kem_vectors.py).');
for (const [name, kem] of sets) {
  console.log(`\n[${name}]`);
  for (let i = 0; i < 3; i++) {
    const seed = randomBytes(64);
    const m = randomBytes(32);
    const { publicKey, secretKey } = kem.keygen(seed);
    const { cipherText, sharedSecret } = kem.encapsulate(publicKey, m);
    const back = kem.decapsulate(cipherText, secretKey);
    if (hex(back) !== hex(sharedSecret)) throw new Error('oracle round trip failed');
    const bad = randomBytes(cipherText.length);
    const rejected = kem.decapsulate(bad, secretKey);
    console.log('');
    console.log(`Seed = ${hex(seed)}`);
    console.log(`M = ${hex(m)}`);
    if (i === 0) {
      console.log(`PublicKey = ${hex(publicKey)}`);
      console.log(`Ciphertext = ${hex(cipherText)}`);
    }
    console.log(`PublicKeyHash = ${hex(sha3_256(publicKey))}`);
    console.log(`SecretKeyHash = ${hex(sha3_256(secretKey))}`);
    console.log(`CiphertextHash = ${hex(sha3_256(cipherText))}`);
    console.log(`SharedSecret = ${hex(sharedSecret)}`);
    if (i === 0) {
      console.log(`BadCiphertext = ${hex(bad)}`);
      console.log(`RejectedSecret = ${hex(rejected)}`);
    }
  }
}
