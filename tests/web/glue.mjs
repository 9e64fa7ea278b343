// SPDX-License-Identifier: MIT
// The page's glue's values (web/teach/state.cpp) by the names the glue gives them, never by
// their positions, for the browser tests: page is puppeteer's, or anything with its
// evaluate(function, argument).

// Run in the page: { name: index } of every value the glue has, each name read a character at
// a time (teach_value_name).
export function teachIndices() {
  const indices = {};
  for (let i = 0; ; ++i) {
    let name = '';
    for (let c; (c = window.Module._teach_value_name(i, name.length));) name += String.fromCharCode(c);
    if (!name) return indices;
    indices[name] = i;
  }
}

const known = new WeakMap(); // page -> its glue's indices: one build, one table

// The indices of the values named; a name the glue does not have is an error.
export async function teachIndex(page, names) {
  let indices = known.get(page);
  if (!indices) {
    indices = await page.evaluate(teachIndices);
    if (Object.keys(indices).length) known.set(page, indices);
  }
  const missing = names.filter((name) => !Object.hasOwn(indices, name));
  if (missing.length) throw new Error(`the page's glue has no value named ${missing.join(', ')}`);
  return names.map((name) => indices[name]);
}

// The values named, as the glue has them after the last tick.
export async function teachValues(page, names) {
  const indices = await teachIndex(page, names);
  return page.evaluate((list) => list.map((i) => window.Module._teach_value(i)), indices);
}
