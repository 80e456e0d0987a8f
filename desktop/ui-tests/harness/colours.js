'use strict';
// Contrast read from the page's computed styles, as the eye meets it: a
// colour is laid over what stands behind it (the backgrounds of its
// ancestors, each over the next), and two colours compare by the WCAG
// relative-luminance ratio.
//
//   await installColours(page);
//   await page.evaluate(() => window.__colours.textContrast(el));
//
// The tools run in the page (installed by the debugger protocol, which the
// page's content security policy does not govern).

function colourTools() {
  // "rgb(1, 2, 3)", "rgba(1, 2, 3, 0.5)" or "color(srgb 0.1 0.2 0.3 / 0.5)"
  // (what color-mix() computes to) as [r, g, b, a], channels 0 to 255.
  const parse = (text) => {
    const rgb = /^rgba?\(([^)]*)\)$/.exec(text);
    if (rgb) {
      const [r, g, b, a = 1] = rgb[1].split(/[\s,/]+/).filter(Boolean).map(Number);
      return [r, g, b, a];
    }
    const srgb = /^color\(srgb ([^)]*)\)$/.exec(text);
    if (srgb) {
      const [r, g, b, a = 1] = srgb[1].split(/[\s/]+/).filter(Boolean).map(Number);
      return [r * 255, g * 255, b * 255, a];
    }
    throw new Error(`a colour that cannot be read: ${text}`);
  };
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const luminance = (c) => {
    const lin = (v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
  };
  const ratio = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  // The colour behind an element's own box: its ancestors' backgrounds, from
  // the root down, over the window's own white or (dark scheme) near black.
  const behind = (el) => {
    const chain = [];
    for (let e = el.parentElement; e; e = e.parentElement) chain.unshift(e);
    const scheme = getComputedStyle(document.documentElement).colorScheme;
    let c = scheme === 'dark' ? [18, 18, 18, 1] : [255, 255, 255, 1];
    for (const e of chain) c = over(parse(getComputedStyle(e).backgroundColor), c);
    return c;
  };
  const surface = (el) => over(parse(getComputedStyle(el).backgroundColor), behind(el));
  // The text of an element (or of its pseudo-element) on its own surface.
  const textContrast = (el, pseudo) => {
    const ground = surface(el);
    return ratio(over(parse(getComputedStyle(el, pseudo).color), ground), ground);
  };
  // Box shadows as [{ inset, x, y, blur, spread, colour }].
  const shadows = (text) => {
    if (!text || text === 'none') return [];
    return text.split(/,(?![^(]*\))/).map((layer) => {
      const colour = /(rgba?\([^)]*\)|color\([^)]*\))/.exec(layer)[1];
      const rest = layer.replace(colour, '').trim();
      const inset = /\binset\b/.test(rest);
      const [x = 0, y = 0, blur = 0, spread = 0] = rest.replace('inset', '').trim().split(/\s+/).map(parseFloat);
      return { inset, x, y, blur, spread, colour: parse(colour) };
    });
  };
  const edges = (cs) =>
    ['Top', 'Right', 'Bottom', 'Left'].map((side) => ({
      side,
      width: parseFloat(cs[`border${side}Width`]),
      style: cs[`border${side}Style`],
      colour: cs[`border${side}Color`],
    }));
  // What keyboard focus draws on a control, compared with the colours beside
  // each part of it: every line of at least 1 px that focus adds or recolours
  // (an outline, a border, a box shadow without blur), each scored by its
  // worse contrast with what lies on either side. The best part is the
  // indicator. Read with motion reduced, so that the focused state is final.
  const focusIndicator = (el) => {
    if (document.activeElement) document.activeElement.blur();
    const before = getComputedStyle(el);
    const was = { edges: edges(before), shadows: before.boxShadow };
    el.focus();
    const cs = getComputedStyle(el);
    if (document.activeElement !== el) throw new Error(`${el.id} takes no focus`);
    const inside = surface(el);
    const outside = behind(el);
    const parts = [];
    if (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 1) {
      const c = over(parse(cs.outlineColor), outside);
      const beside = parseFloat(cs.outlineOffset) > 0 ? [outside] : [outside, inside];
      parts.push({ part: 'outline', contrast: Math.min(...beside.map((b) => ratio(c, b))) });
    }
    edges(cs).forEach((edge, i) => {
      if (edge.width < 1 || edge.style === 'none' || edge.colour === was.edges[i].colour) return;
      const c = over(parse(edge.colour), outside);
      parts.push({ part: `border ${edge.side}`, contrast: Math.min(ratio(c, outside), ratio(c, inside)) });
    });
    if (cs.boxShadow !== was.shadows) {
      for (const s of shadows(cs.boxShadow)) {
        const thickness = s.inset ? Math.max(s.spread, Math.abs(s.x), Math.abs(s.y)) : s.spread;
        if (s.blur > 0 || thickness < 1) continue;
        const ground = s.inset ? inside : outside;
        const c = over(s.colour, ground);
        const beside = s.inset ? [inside] : [outside, inside];
        parts.push({ part: `${s.inset ? 'inset ' : ''}shadow ${thickness}px`, contrast: Math.min(...beside.map((b) => ratio(c, b))) });
      }
    }
    el.blur();
    const best = parts.reduce((a, b) => (b.contrast > a.contrast ? b : a), { part: 'nothing', contrast: 1 });
    return { ...best, contrast: Math.round(best.contrast * 100) / 100 };
  };
  window.__colours = { parse, over, ratio, behind, surface, textContrast, focusIndicator };
}

async function installColours(page) {
  await page.evaluate(colourTools);
}

module.exports = { installColours };
