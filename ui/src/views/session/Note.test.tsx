import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { NoteBody } from './Note';

const render = (source: string) => renderToStaticMarkup(<NoteBody source={source} cascade={false} />);
const seeds = (html: string) => html.split('<svg').length - 1;

describe('NoteBody lists', () => {
  it('keeps a numbered list numbered, from the number it starts at, with no seed before its items', () => {
    const html = render('3. Abrir o ambiente\n4. Rodar os testes\n   - com dados reais\n5. Publicar');
    expect(html).toMatch(/^<div class="ol-md"><ol start="3">\s*<li>Abrir o ambiente<\/li>/);
    expect(html).toContain('<li>Publicar</li>');
    // The bulleted list inside the numbered one still has its seed.
    expect(html).toMatch(/<ul>\s*<li><svg[^]*?com dados reais[^]*?<\/li>\s*<\/ul>/);
    expect(seeds(html)).toBe(1);
  });

  it('puts the seed before every item of a bulleted list, and numbers a list nested in it', () => {
    const html = render('- Lançar em março\n  1. Preço\n  2. Prazo\n- Contratar');
    expect(html).toMatch(/<ul>\s*<li><svg[^]*?<div class="min-w-0 flex-1">Lançar em março/);
    expect(html).toMatch(/<ol>\s*<li>Preço<\/li>\s*<li>Prazo<\/li>\s*<\/ol>/);
    expect(seeds(html)).toBe(2);
  });
});
