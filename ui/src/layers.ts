/** The id of the element that holds the window's layers: its dialogs and menus. */
export const LAYER_HOST_ID = 'ol-layers';

/**
 * Where a dialog or menu is portalled: an element of its own after the page's root, in window
 * coordinates, where no containing box of the page (the content sheet contains its children)
 * shifts or clips it. The layers are not portalled into the body itself: one that left the end of
 * the body left the page's root as the body's last child, and WebKit then styles that child and all
 * it holds again, the whole window, in the frame that shows the layer gone (a confirmed deletion's,
 * with the home screen coming in). Within this element a layer that leaves restyles no more than
 * the layer left before it. The page's document has the element from the start; another one gets
 * it at the first call.
 */
export function layerHost(doc: Document = document): HTMLElement {
  let host = doc.getElementById(LAYER_HOST_ID);
  if (!host) {
    host = doc.createElement('div');
    host.id = LAYER_HOST_ID;
    doc.body.appendChild(host);
  }
  return host;
}
