// Record shapes written once: each shape gives the TypeScript type of a back-end record (through
// `Infer`) and can check a JSON value against it, key for key. The types are what the page
// compiles against; the checks pin them to the JSON the back end writes (see the fixtures test).

export type Shape<T> = {
  readonly describe: string;
  // Problems found in `value`, each prefixed with its path; empty when it fits.
  check(value: unknown, path: string): string[];
  readonly _type?: T;
};

export type Infer<S> = S extends Shape<infer T> ? T : never;

function shape<T>(describe: string, check: (value: unknown, path: string) => string[]): Shape<T> {
  return { describe, check };
}

function kindOf(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

function mismatch(path: string, describe: string, value: unknown): string[] {
  return [`${path}: expected ${describe}, got ${kindOf(value)}`];
}

export const string = shape<string>("string", (v, p) => (typeof v === "string" ? [] : mismatch(p, "string", v)));
export const boolean = shape<boolean>("boolean", (v, p) => (typeof v === "boolean" ? [] : mismatch(p, "boolean", v)));
export const integer = shape<number>("integer", (v, p) =>
  typeof v === "number" && Number.isInteger(v) ? [] : mismatch(p, "integer", v),
);

export function literal<const T extends string>(...values: T[]): Shape<T> {
  const describe = values.map((v) => JSON.stringify(v)).join(" | ");
  return shape<T>(describe, (v, p) =>
    typeof v === "string" && (values as string[]).includes(v) ? [] : [`${p}: expected ${describe}, got ${JSON.stringify(v)}`],
  );
}

export function nullable<T>(inner: Shape<T>): Shape<T | null> {
  return shape<T | null>(`${inner.describe} | null`, (v, p) => (v === null ? [] : inner.check(v, p)));
}

export function array<T>(item: Shape<T>): Shape<T[]> {
  return shape<T[]>(`${item.describe}[]`, (v, p) =>
    Array.isArray(v) ? v.flatMap((x, i) => item.check(x, `${p}[${i}]`)) : mismatch(p, "array", v),
  );
}

// An object of string values under any keys (bouncer network attributes).
export function textMap(): Shape<Record<string, string>> {
  return shape<Record<string, string>>("map of strings", (v, p) =>
    v !== null && typeof v === "object" && !Array.isArray(v)
      ? Object.entries(v).flatMap(([k, x]) => string.check(x, `${p}.${k}`))
      : mismatch(p, "object", v),
  );
}

type Fields = Record<string, Shape<unknown>>;
type ObjectOf<F extends Fields> = { [K in keyof F]: Infer<F[K]> };

export type ObjectShape<F extends Fields> = Shape<ObjectOf<F>> & { readonly fields: F };

// An object with exactly these keys: a missing or an extra key is a problem.
export function object<F extends Fields>(fields: F): ObjectShape<F> {
  const check = (v: unknown, p: string): string[] => {
    if (v === null || typeof v !== "object" || Array.isArray(v)) return mismatch(p, "object", v);
    const record = v as Record<string, unknown>;
    const problems: string[] = [];
    for (const [key, field] of Object.entries(fields)) {
      if (!(key in record)) problems.push(`${p}.${key}: missing`);
      else problems.push(...field.check(record[key], `${p}.${key}`));
    }
    for (const key of Object.keys(record)) if (!(key in fields)) problems.push(`${p}.${key}: unexpected key`);
    return problems;
  };
  return { describe: "object", check, fields };
}

// An object tagged by "type": the tag picks the shape that checks the rest.
export function tagged<M extends Record<string, ObjectShape<Fields>>>(
  kinds: M,
): Shape<{ [K in keyof M]: { type: K } & Infer<M[K]> }[keyof M]> {
  return shape("tagged object", (v, p) => {
    if (v === null || typeof v !== "object" || Array.isArray(v)) return mismatch(p, "object", v);
    const { type, ...rest } = v as Record<string, unknown>;
    if (typeof type !== "string" || !Object.hasOwn(kinds, type)) return [`${p}.type: unknown kind ${JSON.stringify(type)}`];
    return kinds[type].check(rest, `${p}<${type}>`);
  });
}
