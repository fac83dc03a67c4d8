// The sample design plugin.
export function describe() {
  return "sample plugin 1.0.0";
}
