import Markdown, { type Components } from 'react-markdown';

// CommonMark only. Without rehype-raw, HTML inside a note is never parsed into elements: it shows as
// literal text. react-markdown's default URL filter keeps relative links and http, https, irc, ircs,
// mailto and xmpp targets and empties every other one.
export function NoteMarkdown({ source, components, className }: {
  source: string;
  components?: Components;
  className?: string;
}) {
  return (
    <div className={['ol-md', className].filter(Boolean).join(' ')}>
      <Markdown components={components}>{source}</Markdown>
    </div>
  );
}
