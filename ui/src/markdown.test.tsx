import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { NoteMarkdown } from './markdown';

const render = (source: string) => renderToStaticMarkup(<NoteMarkdown source={source} />);

describe('NoteMarkdown', () => {
  it('shows raw HTML as text, never as elements', () => {
    const html = render('Antes <img src=x onerror="alert(1)"> depois\n\n<script>alert(2)</script>');
    expect(html).not.toMatch(/<img|<script/);
    expect(html).toContain('&lt;img src=x onerror=&quot;alert(1)&quot;&gt;');
    expect(html).toContain('&lt;script&gt;alert(2)&lt;/script&gt;');
  });

  it.each([
    ['[a](https://example.org/x)', 'href="https://example.org/x"'],
    ['[a](mailto:a@b.c)', 'href="mailto:a@b.c"'],
    ['[a](/relative)', 'href="/relative"'],
    ['[a](javascript:alert(1))', 'href=""'],
    ['[a](file:///etc/passwd)', 'href=""'],
  ])('link %s keeps only safe targets', (source, expected) => {
    expect(render(source)).toContain(expected);
  });

  it('renders CommonMark without table extensions', () => {
    const html = render('## Título\n\n| a | b |\n|---|---|\n| 1 | 2 |');
    expect(html).toContain('<h2>Título</h2>');
    expect(html).not.toContain('<table');
  });
});
