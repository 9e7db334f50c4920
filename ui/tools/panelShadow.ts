// Draws the panel's drop shadow once, as nine-slice images for the popup's
// stylesheet. A blurred CSS box-shadow made the popup's first frame after the
// hotkey several times slower to paint in software (the blur is computed on
// the first paint of a never-shown page); a pre-blurred image costs a copy.
//
// Run from ui/ after changing the panel's geometry or shadow:
//   npx tsx tools/panelShadow.ts
// The figures mirror `.panel` in src/styles/root.css (inset, radius) and the
// two shadows it had: 0 1px 3px and 0 8px 20px.

import { writeFileSync } from 'node:fs';
import { PNG } from 'pngjs';

/** The window's transparent margin around the panel (`.panel { inset }`). */
const MARGIN = 13;
const RADIUS = 14;
/** How far each slice reaches into the panel: past the corner and the blur's tail. */
const INNER = 50;
export const SLICE = MARGIN + INNER;
const PANEL = 2 * INNER + 1;
const SIZE = PANEL + 2 * MARGIN;
const SUPERSAMPLE = 4;

interface Layer {
  dy: number;
  blur: number;
  alpha: number;
}

/** Share of pixel (x, y) covered by the panel's rounded rectangle, moved down by dy. */
function coverage(x: number, y: number, dy: number): number {
  let inside = 0;
  for (let i = 0; i < SUPERSAMPLE; i++)
    for (let j = 0; j < SUPERSAMPLE; j++) {
      const px = x + (i + 0.5) / SUPERSAMPLE - MARGIN;
      const py = y + (j + 0.5) / SUPERSAMPLE - MARGIN - dy;
      if (px < 0 || py < 0 || px > PANEL || py > PANEL) continue;
      const cx = Math.min(Math.max(px, RADIUS), PANEL - RADIUS);
      const cy = Math.min(Math.max(py, RADIUS), PANEL - RADIUS);
      if ((px - cx) ** 2 + (py - cy) ** 2 <= RADIUS ** 2) inside++;
    }
  return inside / SUPERSAMPLE ** 2;
}

/** A CSS blur radius is two standard deviations of the Gaussian. */
function blurred(mask: Float64Array, blur: number): Float64Array {
  const sigma = blur / 2;
  const reach = Math.ceil(3 * sigma);
  const kernel: number[] = [];
  for (let k = -reach; k <= reach; k++) kernel.push(Math.exp(-(k * k) / (2 * sigma * sigma)));
  const sum = kernel.reduce((a, b) => a + b, 0);
  const pass = (src: Float64Array, horizontal: boolean) => {
    const out = new Float64Array(src.length);
    for (let y = 0; y < SIZE; y++)
      for (let x = 0; x < SIZE; x++) {
        let v = 0;
        for (let k = -reach; k <= reach; k++) {
          const sx = horizontal ? x + k : x;
          const sy = horizontal ? y : y + k;
          if (sx >= 0 && sy >= 0 && sx < SIZE && sy < SIZE) v += src[sy * SIZE + sx]! * kernel[k + reach]!;
        }
        out[y * SIZE + x] = v / sum;
      }
    return out;
  };
  return pass(pass(mask, true), false);
}

function shadowImage(rgb: [number, number, number], layers: Layer[]): Buffer {
  const png = new PNG({ width: SIZE, height: SIZE });
  const clear = new Float64Array(SIZE * SIZE).fill(1);
  const panel = new Float64Array(SIZE * SIZE);
  for (let y = 0; y < SIZE; y++) for (let x = 0; x < SIZE; x++) panel[y * SIZE + x] = coverage(x, y, 0);
  for (const layer of layers) {
    const mask = new Float64Array(SIZE * SIZE);
    for (let y = 0; y < SIZE; y++) for (let x = 0; x < SIZE; x++) mask[y * SIZE + x] = coverage(x, y, layer.dy);
    const soft = layer.blur > 0 ? blurred(mask, layer.blur) : mask;
    for (let i = 0; i < clear.length; i++) clear[i]! *= 1 - layer.alpha * soft[i]!;
  }
  for (let i = 0; i < clear.length; i++) {
    // Like box-shadow, nothing is drawn under the panel itself.
    const alpha = (1 - clear[i]!) * (1 - panel[i]!);
    png.data[i * 4] = rgb[0];
    png.data[i * 4 + 1] = rgb[1];
    png.data[i * 4 + 2] = rgb[2];
    png.data[i * 4 + 3] = Math.round(alpha * 255);
  }
  return PNG.sync.write(png, { colorType: 6 });
}

const out = new URL('../src/styles/', import.meta.url);
writeFileSync(
  new URL('panel-shadow-light.png', out),
  shadowImage([15, 23, 42], [
    { dy: 1, blur: 3, alpha: 0.12 },
    { dy: 8, blur: 20, alpha: 0.14 },
  ]),
);
writeFileSync(
  new URL('panel-shadow-dark.png', out),
  shadowImage([0, 0, 0], [
    { dy: 1, blur: 3, alpha: 0.4 },
    { dy: 8, blur: 20, alpha: 0.45 },
  ]),
);
console.log(`panel shadow: ${SIZE}×${SIZE} px, slice ${SLICE}`);
