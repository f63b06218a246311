import { defineAsyncComponent, defineComponent, h, ref, watch, type Component } from 'vue'

/**
 * A dialog whose chunk is fetched the first time it opens. Until its `visible` turns true it
 * renders nothing (so neither the page's first frame nor its entry carries it); from then on it
 * is the dialog itself, every other attribute and listener passed through. Typed as the dialog,
 * so that templates are checked against its props.
 */
export function lazyDialog<T extends Component>(load: () => Promise<{ default: T }>): T {
  const Dialog = defineAsyncComponent(load)
  return defineComponent({
    name: 'LazyDialog',
    props: { visible: { type: Boolean, required: true } },
    setup(props) {
      const opened = ref(props.visible)
      watch(
        () => props.visible,
        (visible) => {
          if (visible) opened.value = true
        },
      )
      return () => (opened.value ? h(Dialog, { visible: props.visible }) : null)
    },
  }) as unknown as T
}
