// The top of the popup: the panel, its close button and the screen the root
// picks.

import { useEffect, useState } from 'preact/hooks';
import { transport } from '../../shared/transport';
import { PlainScreen } from './PlainScreen';
import { usePopupRoot, type PopupRootDeps } from './usePopupRoot';

export function PopupRoot({ deps }: { deps?: Partial<PopupRootDeps> }) {
  const root = usePopupRoot(deps);
  const [version, setVersion] = useState('');

  useEffect(() => {
    let live = true;
    transport()
      .appVersion()
      .then((v) => live && setVersion(v))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  return (
    <main class="panel">
      <button type="button" class="close" title="Close" aria-label="Close" onClick={root.onClose}>
        <svg viewBox="0 0 14 14" width="14" height="14" aria-hidden="true">
          <path d="M2 2l10 10M12 2L2 12" />
        </svg>
      </button>
      {root.ready && <PlainScreen root={root} version={version} />}
    </main>
  );
}
