// Prints four tokens for the subject in CV_JOSE_SUB, one a line: HS256 under
// the server's secret (CV_JOSE_SECRET), unsecured ("alg": "none"), HS256
// under a key of its own, and HS256 under the server's secret that expired
// an hour ago.
import { SignJWT, UnsecuredJWT } from "jose";

const subject = process.env.CV_JOSE_SUB ?? "";
const secret = new TextEncoder().encode(process.env.CV_JOSE_SECRET ?? "");
const foreign = crypto.getRandomValues(new Uint8Array(32));
const now = Math.floor(Date.now() / 1000);
const claims = { iss: subject, sub: subject, jti: crypto.randomUUID() };

const valid = await new SignJWT(claims)
  .setProtectedHeader({ alg: "HS256", typ: "JWT" })
  .setIssuedAt(now)
  .setExpirationTime(now + 600)
  .sign(secret);
const none = new UnsecuredJWT(claims).setIssuedAt(now).setExpirationTime(now + 600).encode();
const other = await new SignJWT(claims)
  .setProtectedHeader({ alg: "HS256", typ: "JWT" })
  .setIssuedAt(now)
  .setExpirationTime(now + 600)
  .sign(foreign);
const expired = await new SignJWT(claims)
  .setProtectedHeader({ alg: "HS256", typ: "JWT" })
  .setIssuedAt(now - 4200)
  .setExpirationTime(now - 3600)
  .sign(secret);
console.log([valid, none, other, expired].join("\n"));
