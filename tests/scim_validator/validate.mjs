// Checks SCIM messages of the server with an independent SCIM
// implementation. The argument is a JSON file:
//   {"serviceProviderConfig": {...}, "lists": [...], "users": [...],
//    "groups": [...], "errors": [...]}
// Prints one line per refusal and ends with status 1 when there is any.
import { readFileSync } from "node:fs";
import SCIMMY from "scimmy";

const messages = JSON.parse(readFileSync(process.argv[2], "utf8"));
const failures = [];

function check(what, run) {
  try {
    run();
  } catch (error) {
    failures.push(`${what}: ${error.message}`);
  }
}

function resource(kind, body) {
  const Schema = kind === "Group" ? SCIMMY.Schemas.Group : SCIMMY.Schemas.User;
  if (!Array.isArray(body.schemas) || body.schemas[0] !== Schema.definition.id) {
    throw new TypeError(`schemas must name ${Schema.definition.id}`);
  }
  new Schema(body, "out");
}

check("ServiceProviderConfig", () =>
  new SCIMMY.Schemas.ServiceProviderConfig(messages.serviceProviderConfig));
for (const list of messages.lists ?? []) {
  check("ListResponse", () => {
    for (const key of ["totalResults", "itemsPerPage", "startIndex"]) {
      if (!Number.isInteger(list[key])) throw new TypeError(`${key} must be an integer`);
    }
    const parsed = new SCIMMY.Messages.ListResponse(list);
    if (parsed.Resources.length !== list.itemsPerPage) {
      throw new TypeError("itemsPerPage must count the Resources");
    }
    for (const item of list.Resources) {
      const kind = item.schemas?.[0]?.endsWith(":Group") ? "Group" : "User";
      if (item.schemas?.[0]?.endsWith(":User") || kind === "Group") resource(kind, item);
    }
  });
}
for (const user of messages.users ?? []) check("User", () => resource("User", user));
for (const group of messages.groups ?? []) check("Group", () => resource("Group", group));
for (const error of messages.errors ?? []) {
  check(`Error ${JSON.stringify(error)}`, () => {
    const made = new SCIMMY.Messages.ErrorResponse({
      status: Number(error.status), scimType: error.scimType, detail: error.detail });
    const canonical = (value) => JSON.stringify(Object.fromEntries(
      Object.entries(JSON.parse(JSON.stringify(value))).sort(([a], [b]) => a.localeCompare(b))));
    if (canonical(made) !== canonical(error)) {
      throw new TypeError(`differs from ${JSON.stringify(made)}`);
    }
  });
}

for (const failure of failures) console.log(failure);
if (failures.length === 0) console.log("valid");
process.exit(failures.length === 0 ? 0 : 1);
