// Generates tests/data/ml_dsa.txt, the committed ML-DSA known answers of the pq tests.
//
// Run once by hand (not part of the build), from a folder where the npm package
// @noble/post-quantum (0.7.1) is installed:
//     node gen_ml_dsa_vectors.mjs > ../data/ml_dsa.txt
// then check and extend it with Python's `cryptography` (a build with ML-DSA, 47 or
// later): python3 check_ml_dsa_vectors.py ../data/ml_dsa.txt
//
// Per record: the 32-byte key-generation seed, SHA3-256 of the public and the private
// key, a message and a context, the 32-byte signing randomness rnd and the SHA3-256 of the
// signature made with it; the first record of a set carries the full public key and
// signature. External-mu records give mu instead of message and context.
import { ml_dsa44, ml_dsa65, ml_dsa87 } from '@noble/post-quantum/ml-dsa.js';
import { sha3_256 } from '@noble/hashes/sha3.js';
import { randomBytes } from 'node:crypto';

const hex = (b) => Buffer.from(b).toString('hex');
const sets = [['ML-DSA-44', ml_dsa44], ['ML-DSA-65', ml_dsa65], ['ML-DSA-87', ml_dsa87]];

console.log('# ML-DSA known answers from @noble/post-quantum 0.7.1 (gen_ml_dsa_vectors.mjs);');
console.log('# keys and signatures checked against Python cryptography, which added the');
console.log('# Oracle records (its own hedged signatures) (check_ml_dsa_vectors.py).');
for (const [name, dsa] of sets) {
  console.log(`\n[${name}]`);
  for (let i = 0; i < 3; i++) {
    const seed = randomBytes(32);
    const { publicKey, secretKey } = dsa.keygen(seed);
    const rnd = randomBytes(32);
    console.log('');
    console.log(`Seed = ${hex(seed)}`);
    if (i === 0) console.log(`PublicKey = ${hex(publicKey)}`);
    console.log(`PublicKeyHash = ${hex(sha3_256(publicKey))}`);
    console.log(`PrivateKeyHash = ${hex(sha3_256(secretKey))}`);
    console.log(`Rnd = ${hex(rnd)}`);
    let sig;
    if (i < 2) {
      // The first record signs an empty message under an empty context.
      const msg = i === 0 ? new Uint8Array(0) : randomBytes(1 + (seed[0] % 200));
      const context = i === 0 ? new Uint8Array(0) : randomBytes(1 + (seed[1] % 40));
      sig = dsa.sign(msg, secretKey, { context, extraEntropy: rnd });
      if (!dsa.verify(sig, msg, publicKey, { context })) throw new Error('oracle verify');
      console.log(`Message = ${hex(msg)}`);
      console.log(`Context = ${hex(context)}`);
    } else {
      const mu = randomBytes(64);
      sig = dsa.internal.sign(mu, secretKey, { externalMu: true, extraEntropy: rnd });
      if (!dsa.internal.verify(sig, mu, publicKey, { externalMu: true })) throw new Error('mu');
      console.log(`Mu = ${hex(mu)}`);
    }
    if (i === 0) console.log(`Signature = ${hex(sig)}`);
    console.log(`SignatureHash = ${hex(sha3_256(sig))}`);
  }
}
